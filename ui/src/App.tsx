import { useEffect, useState } from 'react';

import { invoke } from './invoke';

// The page frame. For now it shows the core's version through the bridge.
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke<string>('app_version').then(setVersion, (e) => setError(String(e)));
  }, []);

  return (
    <main className="frame">
      <h1>Kelvara Desktop</h1>
      <p id="app-version">{version ?? error ?? '…'}</p>
    </main>
  );
}
