import { render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import Welcome from './Welcome.svelte';
import { reroute } from '../hooks.js';

describe('Welcome', () => {
  it.each([
    [{}, 'Trelmora', null],
    [{ version: '2.7.3' }, 'Trelmora', 'Version 2.7.3'],
  ])('renders %j', (props, heading, versionText) => {
    render(Welcome, { props });
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(heading);
    if (versionText) expect(screen.getByText(versionText)).toBeInTheDocument();
    else expect(screen.queryByText(/^Version/)).toBeNull();
  });
});

describe('reroute', () => {
  it.each([
    ['/index.html', '/'],
    ['/', undefined],
    ['/hosts', undefined],
  ])('maps %s to %s', (path, expected) => {
    expect(reroute({ url: new URL(`app://localhost${path}`) })).toBe(expected);
  });
});
