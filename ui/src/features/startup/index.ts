// The start-up screen: the gateway bootstrap's progress, its failure and the retry offer.
export { retryOffer, startupErrorBox, upsertStep, type StartupPhase } from './startup';
export { StartupScreen, type StartupScreenProps } from './StartupScreen';
export { useBootstrap, type Bootstrap } from './useBootstrap';
