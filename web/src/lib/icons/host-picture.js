// Which picture a host application icon shows.

/**
 * True when the number at the start of the host name's second piece (the text between its first
 * and its second hyphen) is at least `betaIcon`: "AEFT-25.6" compares 25.6, "AEFT-25.0.0" compares
 * 25. No second piece, or one that does not begin with a number, gives false.
 * @param {string} hostName
 * @param {number} [betaIcon] 100 when not given
 */
export function showsBeta(hostName, betaIcon = 100) {
  const piece = String(hostName).split('-')[1];
  const number = piece?.match(/^(\d+(\.\d*)?|\.\d+)/);
  return number ? parseFloat(number[0]) >= betaIcon : false;
}
