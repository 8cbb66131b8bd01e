// The studio catalog of the canvas page: requested when the page is shown and
// on each retry; an answer that arrives after the page was left is dropped.

import { useCallback, useEffect, useRef, useState } from 'react';

import { errorText } from '../appState';
import * as api from '../commands';
import { normaliseCatalog, type StudioCatalog } from './records';

export interface CatalogState {
  catalog: StudioCatalog | null;
  loading: boolean;
  error: string;
  retry(): void;
}

export function useCatalog(): CatalogState {
  const [catalog, setCatalog] = useState<StudioCatalog | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const request = useRef(0);

  const load = useCallback(async () => {
    const number = ++request.current;
    setLoading(true);
    setError('');
    try {
      const answer = normaliseCatalog(await api.studioModels());
      if (number === request.current) setCatalog(answer);
    } catch (failure) {
      if (number === request.current) setError(errorText(failure));
    } finally {
      if (number === request.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
    return () => {
      // Leaving the page makes every answer in flight stale.
      request.current++;
    };
  }, [load]);

  return { catalog, loading, error, retry: () => void load() };
}
