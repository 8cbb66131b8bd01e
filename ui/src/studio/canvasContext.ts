// What every node component of the canvas reaches: the catalog, the node
// operations of the page and the text lookup.

import { createContext, useContext } from 'react';

import type { Translate } from '../i18n/locale';
import type { CanvasNodeData } from './nodes';
import type { StudioCatalog } from './records';

export interface CanvasContextValue {
  catalog: StudioCatalog | null;
  updateNode(id: string, fields: Partial<CanvasNodeData>): void;
  deleteNode(id: string): void;
  generate(id: string): void;
  busyNode: string;
  t: Translate;
}

export const CanvasContext = createContext<CanvasContextValue | null>(null);

export function useCanvasContext(): CanvasContextValue {
  const value = useContext(CanvasContext);
  if (!value) throw new Error('canvas nodes are drawn only inside the canvas editor');
  return value;
}
