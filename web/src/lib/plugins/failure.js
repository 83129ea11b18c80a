// Failures reach the page in two forms: texts (the error answers of commands and framework
// services) and Error objects (the page's own code and its libraries).

/** The failure as text; an Error gives "Name: message". */
export function failureText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return String(failure);
  if (failure === undefined || failure === null) return '';
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

/** The stack trace the failure carries, or undefined for failures that arrive as text. */
export function failureStack(failure) {
  const stack = failure?.stack;
  return typeof stack === 'string' && stack !== '' ? stack : undefined;
}
