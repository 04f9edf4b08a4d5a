import { log } from './log';
import { errorText } from './errorText';

type Unsubscribe = () => unknown;

// The shell's complaints about a subscription that is already gone.
const GONE = ['listeners[eventId].handlerId', 'Cannot read properties of undefined', 'undefined is not an object'];
const isGone = (error: unknown) => {
  const text = errorText(error);
  return GONE.some((phrase) => text.includes(phrase));
};

export function disposeListener(unsubscribe: Unsubscribe | null | undefined, name: string): void {
  if (!unsubscribe) return;
  const report = (error: unknown) => {
    if (!isGone(error)) log.warn(`Failed to dispose listener for ${name}`, error);
  };
  try {
    const result = unsubscribe();
    if (result && typeof (result as PromiseLike<unknown>).then === 'function') {
      (result as PromiseLike<unknown>).then(undefined, report);
    }
  } catch (error) {
    report(error);
  }
}

export async function disposeListenerPromise(
  pending: Promise<Unsubscribe> | null | undefined,
  name: string,
): Promise<void> {
  if (!pending) return;
  let unsubscribe: Unsubscribe;
  try {
    unsubscribe = await pending;
  } catch (error) {
    if (!isGone(error)) log.warn(`Failed to resolve listener for ${name}`, error);
    return;
  }
  disposeListener(unsubscribe, name);
}
