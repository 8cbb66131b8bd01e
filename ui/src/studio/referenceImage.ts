// Reads an image picked by the user into a JPEG data URL small enough to send
// as a reference: decoded by the web view, drawn on white without enlarging,
// encoded at 1280 px / 0.85 and, when that is too big, at 1024 px / 0.72.

/** Largest file read. */
export const REFERENCE_MAX_FILE_BYTES = 20 * 1024 * 1024;
/** Largest decoded size of the JPEG produced. */
export const REFERENCE_MAX_BYTES = 1_000_000;

export const IMAGE_TOO_LARGE = 'image-too-large';
export const CANVAS_UNAVAILABLE = 'canvas-unavailable';

export interface Bitmap {
  width: number;
  height: number;
  close?(): void;
}

/** The part of a 2D drawing surface the encoder uses. */
export interface Surface {
  getContext(kind: '2d'): Pick<CanvasRenderingContext2D, 'fillStyle' | 'fillRect' | 'drawImage'> | null;
  toDataURL(type: string, quality: number): string;
}

export type SurfaceFactory = (width: number, height: number) => Surface | null;

export type Decoder = (file: Blob) => Promise<Bitmap>;

function documentSurface(width: number, height: number): Surface | null {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas as Surface;
}

const decodeBitmap: Decoder = (file) => createImageBitmap(file);

/** Decoded bytes of a base64 data URL: characters after the first comma, times 3, over 4. */
export function dataUrlSize(dataUrl: string): number {
  const comma = dataUrl.indexOf(',');
  return Math.floor(((dataUrl.length - comma - 1) * 3) / 4);
}

export function drawJpeg(
  bitmap: Bitmap,
  longest: number,
  quality: number,
  createSurface: SurfaceFactory = documentSurface,
): string {
  const scale = Math.min(1, longest / Math.max(bitmap.width, bitmap.height));
  const width = Math.max(1, Math.round(bitmap.width * scale));
  const height = Math.max(1, Math.round(bitmap.height * scale));
  const surface = createSurface(width, height);
  const context = surface?.getContext('2d');
  if (!surface || !context) throw new Error(CANVAS_UNAVAILABLE);
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, width, height);
  context.drawImage(bitmap as CanvasImageSource, 0, 0, width, height);
  return surface.toDataURL('image/jpeg', quality);
}

const ATTEMPTS: ReadonlyArray<[longest: number, quality: number]> = [
  [1280, 0.85],
  [1024, 0.72],
];

/** The file as a JPEG data URL; fails with "image-too-large" or the decoder's or surface's error. */
export async function readReferenceImage(
  file: Blob,
  decode: Decoder = decodeBitmap,
  createSurface: SurfaceFactory = documentSurface,
): Promise<string> {
  if (file.size > REFERENCE_MAX_FILE_BYTES) throw new Error(IMAGE_TOO_LARGE);
  const bitmap = await decode(file);
  try {
    for (const [longest, quality] of ATTEMPTS) {
      const dataUrl = drawJpeg(bitmap, longest, quality, createSurface);
      if (dataUrlSize(dataUrl) <= REFERENCE_MAX_BYTES) return dataUrl;
    }
    throw new Error(IMAGE_TOO_LARGE);
  } finally {
    bitmap.close?.();
  }
}
