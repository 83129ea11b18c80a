// Links that leave the page open in the user's default application: a primary-button click
// without Meta or Alt on a link whose target is "_blank" (or on any link with Ctrl or Shift held)
// and whose address is http:, https:, mailto: or tel:. Other clicks are left to the page.
(function () {
  'use strict';
  const SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

  function linkOf(target) {
    for (let node = target; node; node = node.parentNode) {
      if (node.nodeType === 1 && node.tagName === 'A' && node.hasAttribute('href')) return node;
    }
    return null;
  }

  window.addEventListener(
    'click',
    (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
      const link = linkOf(event.target);
      if (!link) return;
      if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
      let url;
      try {
        url = new URL(link.href, document.baseURI);
      } catch {
        return;
      }
      if (!SCHEMES.has(url.protocol)) return;
      event.preventDefault();
      window.__TRELMORA__.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => {
        console.error('could not open', url.href, error);
      });
    },
    true,
  );
})();
