import dayjs from 'dayjs';

/** "Mar 5, 2025" for a readable date; any other text as it stands. */
export function releaseDate(text) {
  const day = dayjs(text);
  return day.isValid() ? day.format('MMM D, YYYY') : text;
}
