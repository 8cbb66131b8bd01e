import '@xyflow/react/dist/style.css';
import './theme.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { App } from './App';
import { installSaveBeforeQuit } from './saveBeforeQuit';

installSaveBeforeQuit();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
