import { describe, expect, it } from 'vitest';

import { dataUrlSize, drawJpeg, readReferenceImage, REFERENCE_MAX_FILE_BYTES, type Bitmap, type Surface } from './referenceImage';

/** A drawing surface that records what is drawn and encodes to a data URL of a chosen length. */
function fakeSurfaces(encodedChars: (width: number, quality: number) => number) {
  const made: Array<{ width: number; height: number; calls: string[]; quality?: number }> = [];
  const factory = (width: number, height: number): Surface => {
    const record = { width, height, calls: [] as string[], quality: undefined as number | undefined };
    made.push(record);
    const context = {
      fillStyle: '',
      fillRect: (x: number, y: number, w: number, h: number) => record.calls.push(`fill ${context.fillStyle} ${x},${y},${w},${h}`),
      drawImage: (_image: unknown, x: number, y: number, w: number, h: number) => record.calls.push(`draw ${x},${y},${w},${h}`),
    };
    return {
      getContext: () => context as never,
      toDataURL: (type, quality) => {
        record.quality = quality;
        record.calls.push(`encode ${type}`);
        return `data:${type};base64,${'A'.repeat(encodedChars(width, quality))}`;
      },
    };
  };
  return { made, factory };
}

const bitmap = (width: number, height: number) => {
  const b: Bitmap & { closed: number } = { width, height, closed: 0, close: () => void b.closed++ };
  return b;
};

const file = (size: number) => ({ size }) as Blob;

describe('drawJpeg', () => {
  it.each([
    ['landscape shrinks to the longest side', 4000, 3000, 1280, [1280, 960]],
    ['portrait shrinks to the longest side', 3000, 4000, 1024, [768, 1024]],
    ['small image is not enlarged', 300, 200, 1280, [300, 200]],
    ['halves round up', 2561, 1, 1280, [1280, 1]],
    ['a sliver stays at least one pixel', 10000, 3, 1000, [1000, 1]],
  ])('%s', (_name, width, height, longest, size) => {
    const { made, factory } = fakeSurfaces(() => 4);
    drawJpeg(bitmap(width, height), longest, 0.85, factory);
    expect([made[0].width, made[0].height]).toEqual(size);
  });

  it('fills white before drawing and encodes a JPEG at the quality given', () => {
    const { made, factory } = fakeSurfaces(() => 4);
    expect(drawJpeg(bitmap(300, 200), 1280, 0.72, factory)).toBe('data:image/jpeg;base64,AAAA');
    expect(made[0].calls).toEqual(['fill #ffffff 0,0,300,200', 'draw 0,0,300,200', 'encode image/jpeg']);
    expect(made[0].quality).toBe(0.72);
  });

  it('fails when no surface can be had', () => {
    expect(() => drawJpeg(bitmap(10, 10), 1280, 0.85, () => null)).toThrow('canvas-unavailable');
  });
});

describe('readReferenceImage', () => {
  // 1,333,336 base64 characters decode to 1,000,002 bytes; 1,333,332 to 999,999.
  const over = 1_333_336;
  const under = 1_333_332;

  it.each([
    ['first attempt fits', () => under, [[1280, 960, 0.85]]],
    ['second attempt fits', (w: number) => (w === 1280 ? over : under), [[1280, 960, 0.85], [1024, 768, 0.72]]],
  ])('%s', async (_name, size, attempts) => {
    const { made, factory } = fakeSurfaces(size);
    const b = bitmap(4000, 3000);
    const result = await readReferenceImage(file(5), async () => b, factory);
    expect(dataUrlSize(result)).toBeLessThanOrEqual(1_000_000);
    expect(made.map((m) => [m.width, m.height, m.quality])).toEqual(attempts);
    expect(b.closed).toBe(1);
  });

  it('fails with image-too-large when neither attempt fits, releasing the bitmap', async () => {
    const { factory } = fakeSurfaces(() => over);
    const b = bitmap(4000, 3000);
    await expect(readReferenceImage(file(5), async () => b, factory)).rejects.toThrow('image-too-large');
    expect(b.closed).toBe(1);
  });

  it('refuses a file over 20 MiB before reading it, and accepts exactly 20 MiB', async () => {
    let decoded = 0;
    const decode = async () => {
      decoded++;
      return bitmap(10, 10);
    };
    const { factory } = fakeSurfaces(() => 4);
    await expect(readReferenceImage(file(REFERENCE_MAX_FILE_BYTES + 1), decode, factory)).rejects.toThrow('image-too-large');
    expect(decoded).toBe(0);
    await expect(readReferenceImage(file(REFERENCE_MAX_FILE_BYTES), decode, factory)).resolves.toMatch(/^data:image\/jpeg/);
  });

  it('passes on a decoding failure and releases the bitmap when drawing fails', async () => {
    await expect(readReferenceImage(file(5), () => Promise.reject(new Error('bad image')))).rejects.toThrow('bad image');
    const b = bitmap(10, 10);
    await expect(readReferenceImage(file(5), async () => b, () => null)).rejects.toThrow('canvas-unavailable');
    expect(b.closed).toBe(1);
  });

  it.each([
    ['data:image/jpeg;base64,AAAA', 3],
    ['data:image/jpeg;base64,AAAAAA', 4],
    ['data:,', 0],
  ])('dataUrlSize(%s) is %s', (url, size) => {
    expect(dataUrlSize(url)).toBe(size);
  });
});
