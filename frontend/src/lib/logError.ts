// Backend rejections arrive as plain texts, script faults as Error objects.
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export function logError(context: string, error: unknown): void {
  console.error(`${context}: ${errorMessage(error)}`);
}
