// The release feed of the maker's site, as the page caches and shows it.
import { z } from 'zod';

const ReleaseEntry = z.object({
  version: z.string(),
  date: z.string(),
  title: z.string().default(''),
  body: z.string().default(''),
  url: z.string().default(''),
  new: z.boolean().optional(),
});

const NewsEntry = z.object({
  date: z.string(),
  title: z.string().default(''),
  body: z.string(),
  url: z.string().optional(),
});

export const ReleaseFeed = z.object({
  releases: z.array(ReleaseEntry).default([]),
  news: z.array(NewsEntry).default([]),
  betaNews: z.array(NewsEntry).default([]),
  // Must be present; null is allowed.
  betaIcons: z.object({ AEFT: z.number().optional(), ILST: z.number().optional() }).nullable(),
});

/** @typedef {z.infer<typeof ReleaseFeed>} Feed */

/** The feed that stands in for one that cannot be read. */
export const emptyFeed = () => ReleaseFeed.parse({ news: [], releases: [], betaNews: [], betaIcons: null });
