// A reference node: holds one image read from the user's disk, picked in the
// file dialog or dropped on the node, and gives it to connected nodes.

import { Handle, Position, type NodeProps } from '@xyflow/react';
import { ImagePlus } from 'lucide-react';
import { useRef, useState, type DragEvent } from 'react';

import { useCanvasContext } from './canvasContext';
import { NodeHead } from './NodeHead';
import type { CanvasNode } from './nodes';
import { IMAGE_TOO_LARGE, readReferenceImage } from './referenceImage';

export function ReferenceNode({ id, data }: NodeProps<CanvasNode>) {
  const { updateNode, deleteNode, t } = useCanvasContext();
  const [reading, setReading] = useState(false);
  const [error, setError] = useState('');
  const input = useRef<HTMLInputElement>(null);

  const read = async (file: File | undefined) => {
    if (!file || reading) return;
    setReading(true);
    setError('');
    try {
      const dataUrl = await readReferenceImage(file);
      updateNode(id, { referenceImage: dataUrl, referenceName: file.name });
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : String(failure);
      setError(t(message.includes(IMAGE_TOO_LARGE) ? 'referenceTooLarge' : 'referenceUnreadable'));
    } finally {
      setReading(false);
    }
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    void read(event.dataTransfer.files[0]);
  };

  const pick = () => input.current?.click();
  const pickLabel = t(reading ? 'reading' : data.referenceImage ? 'replaceImage' : 'chooseImage');

  return (
    <div className="flow-node reference-node" onDragOver={(event) => event.preventDefault()} onDrop={onDrop}>
      <NodeHead
        icon={<ImagePlus size={16} />}
        title={t('referenceNode')}
        deleteLabel={t('deleteNode')}
        onDelete={() => deleteNode(id)}
      />
      <p className="reference-hint flow-note">{t('referenceHint')}</p>
      <input
        ref={input}
        className="reference-file nodrag"
        type="file"
        accept="image/jpeg,image/png,image/webp"
        hidden
        onChange={(event) => {
          const file = event.target.files?.[0];
          // Cleared so that the same file can be picked again.
          event.target.value = '';
          void read(file);
        }}
      />
      {data.referenceImage ? (
        <>
          <img className="reference-preview" src={data.referenceImage} alt={data.referenceName || t('referenceNode')} />
          <p className="reference-name">{data.referenceName}</p>
          <div className="reference-actions">
            <button type="button" className="secondary nodrag" disabled={reading} onClick={pick}>
              {pickLabel}
            </button>
            <button
              type="button"
              className="link nodrag"
              disabled={reading}
              onClick={() => updateNode(id, { referenceImage: undefined, referenceName: undefined })}
            >
              {t('removeImage')}
            </button>
          </div>
        </>
      ) : (
        <button type="button" className="secondary reference-pick nodrag" disabled={reading} onClick={pick}>
          {pickLabel}
        </button>
      )}
      {error && <p className="flow-error">{error}</p>}
      <Handle type="source" position={Position.Right} className="flow-handle" />
    </div>
  );
}
