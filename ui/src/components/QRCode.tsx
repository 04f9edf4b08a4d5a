import { QRCodeSVG } from 'qrcode.react';

export type QRCodeLevel = 'L' | 'M' | 'H';

export interface QRCodeProps {
  // The text the code carries.
  value: string;
  // Width and height in pixels, quiet zone included.
  size: number;
  level?: QRCodeLevel;
  // Four light modules around the code, as scanners expect on a busy background.
  quietZone?: boolean;
  title?: string;
  className?: string;
}

const QUIET_ZONE_MODULES = 4;

// A text drawn as an SVG QR code.
export function QRCode({ value, size, level = 'L', quietZone = false, title, className }: QRCodeProps) {
  return (
    <QRCodeSVG
      value={value}
      size={size}
      level={level}
      marginSize={quietZone ? QUIET_ZONE_MODULES : 0}
      title={title}
      className={className}
      data-testid="qr-code"
    />
  );
}
