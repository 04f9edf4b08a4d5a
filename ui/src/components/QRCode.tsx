import { QRCodeSVG } from 'qrcode.react';

export type QRCodeLevel = 'L' | 'M' | 'H';

export interface QRCodeProps {
  // The text the code carries.
  value: string;
  // Width and height in pixels.
  size: number;
  level?: QRCodeLevel;
  // Four light modules around the code; without them the code relies on the light card around it.
  quietZone?: boolean;
  className?: string;
}

// A text drawn as an SVG QR code.
export function QRCode({ value, size, level = 'L', quietZone = false, className }: QRCodeProps) {
  return (
    <QRCodeSVG value={value} size={size} level={level} marginSize={quietZone ? 4 : 0} className={className} data-testid="qr-code" />
  );
}
