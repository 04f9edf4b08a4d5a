// Images the user attaches to a message: which files are taken, and how they travel.
import type { ChatAttachment } from '../../shell';

export const ACCEPTED_IMAGE_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp'] as const;
export const IMAGE_SIZE_LIMIT = 5 * 1024 * 1024;

export interface PendingImage {
  id: string;
  file: File;
  dataUrl: string;
  mimeType: string;
  fileName: string;
}

export const isAcceptedImageType = (type: string): boolean => (ACCEPTED_IMAGE_TYPES as readonly string[]).includes(type);

// The warning a file is skipped with, or null when it is taken.
export function imageRejection(file: { type: string; size: number; name: string }): string | null {
  if (!isAcceptedImageType(file.type)) return `Unsupported file type: ${file.type}`;
  if (file.size > IMAGE_SIZE_LIMIT) return `File too large: ${file.name} (${(file.size / 1024 / 1024).toFixed(1)}MB, max 5MB)`;
  return null;
}

export const toAttachment = (image: PendingImage): ChatAttachment => ({
  type: 'image',
  mimeType: image.mimeType,
  fileName: image.fileName,
  content: image.dataUrl.replace(/^data:[^,]*;base64,/, ''),
});

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}
