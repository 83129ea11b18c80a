import { render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { handleError } from './hooks.client.js';
import ErrorPage from './routes/+error.svelte';

vi.mock('$app/state', () => ({ page: { status: 404, error: { message: 'Not Found: /nowhere' } } }));

describe('the frame', () => {
  it('the error page shows the status as a heading and the message below it', () => {
    render(ErrorPage);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('404');
    expect(screen.getByText('Not Found: /nowhere').tagName).toBe('P');
  });

  it("the router's error hook writes the error to the console", () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const error = new Error('no route');
    handleError(/** @type {any} */ ({ error }));
    expect(log).toHaveBeenCalledWith(error);
    log.mockRestore();
  });
});
