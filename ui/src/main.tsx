import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { appConfig } from './config/appConfig';
import { installAutomationHooks } from './automationHooks';
import { check, relaunch } from './shell/updater';
import './styles.css';

document.title = appConfig.productName;
if (navigator.webdriver) installAutomationHooks();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App updater={{ check, relaunch }} />
  </StrictMode>,
);
