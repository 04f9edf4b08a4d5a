export { RemoteControlPage } from './RemoteControlPage';
