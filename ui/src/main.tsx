import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { appConfig } from './config/appConfig';
import { check, relaunch } from './shell/updater';
import './styles.css';

document.title = appConfig.productName;

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App updater={{ check, relaunch }} />
  </StrictMode>,
);
