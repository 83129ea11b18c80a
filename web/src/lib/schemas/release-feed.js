// The release feed of the maker's site, as the page caches and shows it.
import * as z from 'zod/mini';

const ReleaseEntry = z.object({
  version: z.string(),
  date: z.string(),
  title: z._default(z.string(), ''),
  body: z._default(z.string(), ''),
  url: z._default(z.string(), ''),
  new: z.optional(z.boolean()),
});

const NewsEntry = z.object({
  date: z.string(),
  title: z._default(z.string(), ''),
  body: z.string(),
  url: z.optional(z.string()),
});

export const ReleaseFeed = z.object({
  releases: z._default(z.array(ReleaseEntry), []),
  news: z._default(z.array(NewsEntry), []),
  betaNews: z._default(z.array(NewsEntry), []),
  // Must be present; null is allowed.
  betaIcons: z.nullable(z.object({ AEFT: z.optional(z.number()), ILST: z.optional(z.number()) })),
});

/** @typedef {z.infer<typeof ReleaseFeed>} Feed */

/** The feed that stands in for one that cannot be read. */
export const emptyFeed = () => ReleaseFeed.parse({ news: [], releases: [], betaNews: [], betaIcons: null });
