// An image or video node: its model and settings, the prompt, the connected
// input image, the generate button, the error line and the result.

import { Handle, Position, type NodeProps } from '@xyflow/react';
import { Image as ImageIcon, Info, Video } from 'lucide-react';

import { useCanvasContext } from './canvasContext';
import { NodeHead } from './NodeHead';
import { clampSeconds, isRunning, maxSecondsOf, minSecondsOf, modelChange, resolutionChange, type CanvasNode } from './nodes';
import { PromptField } from './PromptField';
import { findImageModel, findVideoModel, resolutionsOf } from './records';
import { formatUsd, modelAcceptsReference, nodePrice } from './requests';

const MINIMAX_H3 = 'minimax-h3';

interface SelectProps {
  label: string;
  value: string;
  options: Array<{ value: string; label: string }>;
  onChange(value: string): void;
}

function Select(props: SelectProps) {
  const known = props.options.some((option) => option.value === props.value);
  return (
    <label className="field">
      <span>{props.label}</span>
      <select className="nodrag" value={props.value} onChange={(event) => props.onChange(event.target.value)}>
        {!known && (
          <option value={props.value} disabled>
            {props.value}
          </option>
        )}
        {props.options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </label>
  );
}

const plain = (values: string[]) => values.map((value) => ({ value, label: value }));

export function GenerationNode({ id, data }: NodeProps<CanvasNode>) {
  const { catalog, updateNode, deleteNode, generate, busyNode, t } = useCanvasContext();
  const isVideo = data.kind === 'video';
  const running = isRunning({ id, data }, busyNode);
  const imageModel = isVideo ? undefined : findImageModel(catalog, data.model);
  const videoModel = isVideo ? findVideoModel(catalog, data.model) : undefined;
  const models = (isVideo ? catalog?.videos : catalog?.images) ?? [];
  const accepts = modelAcceptsReference(data, catalog);
  const update = (fields: Parameters<typeof updateNode>[1]) => updateNode(id, fields);
  const url = data.task?.urls[0];
  const canGenerate = !running && data.prompt.trim() !== '' && data.model !== '';

  return (
    <div className={`flow-node${running ? ' running' : ''}`}>
      <Handle type="target" position={Position.Left} className="flow-handle" />
      <NodeHead
        icon={isVideo ? <Video size={16} /> : <ImageIcon size={16} />}
        title={t(isVideo ? 'videoNode' : 'imageNode')}
        price={formatUsd(nodePrice(data, catalog))}
        deleteLabel={t('deleteNode')}
        onDelete={() => deleteNode(id)}
      />

      <Select
        label={t('modelLabel')}
        value={data.model}
        options={models.map((model) => ({ value: model.id, label: model.label }))}
        onChange={(model) => update(modelChange(data, model, catalog))}
      />

      {isVideo && data.model === MINIMAX_H3 && (
        <p className="flow-note">
          <Info size={14} /> {t('minimaxH3Hint')}
        </p>
      )}

      <label className="field">
        <span>{t('prompt')}</span>
        <PromptField
          value={data.prompt}
          label={t('prompt')}
          placeholder={t('promptPlaceholder')}
          onChange={(prompt) => update({ prompt })}
        />
      </label>

      {imageModel && (
        <Select label={t('ratio')} value={data.ratio} options={plain(imageModel.ratios)} onChange={(ratio) => update({ ratio })} />
      )}
      {imageModel && imageModel.sizes.length >= 2 && (
        <Select label={t('size')} value={data.size} options={plain(imageModel.sizes)} onChange={(size) => update({ size })} />
      )}

      {videoModel && (
        <>
          <div className="flow-two">
            <Select
              label={t('resolution')}
              value={data.resolution}
              options={plain(resolutionsOf(videoModel))}
              onChange={(resolution) => update(resolutionChange(data, resolution, catalog))}
            />
            <Select
              label={t('aspect')}
              value={data.aspect}
              options={plain(videoModel.aspects)}
              onChange={(aspect) => update({ aspect })}
            />
          </div>
          <label className="field">
            <span>{`${t('seconds')} · ${data.seconds}s`}</span>
            <input
              className="nodrag"
              type="range"
              min={minSecondsOf(videoModel)}
              max={maxSecondsOf(videoModel, data.resolution)}
              step={1}
              value={clampSeconds(data.seconds, videoModel, data.resolution)}
              onChange={(event) => update({ seconds: Number(event.target.value) })}
            />
          </label>
          {data.inputImage && (
            <label className="flow-check">
              <input
                className="nodrag"
                type="checkbox"
                checked={data.mode === 'frames'}
                disabled={videoModel.frames !== 'either'}
                onChange={(event) => update({ mode: event.target.checked ? 'frames' : 'references' })}
              />
              <span>{t(data.mode === 'frames' ? 'firstFrame' : 'referenceImages')}</span>
            </label>
          )}
          {videoModel.promptSkill && (
            <label className="flow-check">
              <input
                className="nodrag"
                type="checkbox"
                checked={data.promptSkill}
                onChange={(event) => update({ promptSkill: event.target.checked })}
              />
              <span>{t('promptSkill')}</span>
            </label>
          )}
        </>
      )}

      {data.referenceExpired && <p className="flow-note flow-note-warning">{t('referenceExpired')}</p>}

      {data.inputImage && (
        <figure className={`flow-reference${!isVideo && !accepts ? ' unsupported' : ''}`}>
          <img src={data.inputImage} alt={t('connectedReference')} />
          <figcaption>{t(!isVideo && !accepts ? 'referenceUnsupported' : 'connectedReference')}</figcaption>
        </figure>
      )}
      {!isVideo && accepts && data.inputImage && (
        <label className="flow-check">
          <input
            className="nodrag"
            type="checkbox"
            checked={data.useInput !== false}
            onChange={(event) => update({ useInput: event.target.checked })}
          />
          <span>{t('useConnectedImage')}</span>
        </label>
      )}

      <button type="button" className="primary flow-generate nodrag" disabled={!canGenerate} onClick={() => generate(id)}>
        {t(running ? 'generating' : 'generate')}
      </button>

      {data.error && <p className="flow-error">{data.error}</p>}

      <div className="flow-output">
        {url ? (
          isVideo ? (
            <video className="nodrag" src={url} controls />
          ) : (
            <img src={url} alt={t('imageNode')} />
          )
        ) : (
          <span className="muted">{t(running ? 'generating' : 'outputEmpty')}</span>
        )}
      </div>

      <Handle type="source" position={Position.Right} className="flow-handle" />
    </div>
  );
}
