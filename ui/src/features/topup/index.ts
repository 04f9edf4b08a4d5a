// The balance top-up dialog: amount and method, the payment QR code, its status poll.
export { TopUpDialog } from './TopUpDialog';
