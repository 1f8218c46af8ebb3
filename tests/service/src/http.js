'use strict';
// Small routing helpers shared by the REST areas and the media host.

class HttpError extends Error {
  constructor(status, error) {
    super(error);
    this.status = status;
    this.json = { error };
  }
}

const ok = (json) => ({ status: 200, json });

// route('GET', '/users/:userId', handler, { auth: false })
function route(method, pattern, handler, options = {}) {
  return { method, parts: pattern.split('/').filter(Boolean), handler, auth: options.auth !== false };
}

// Matches decoded path segments against a route table; gives { route, params } or null.
function match(routes, method, segments) {
  for (const r of routes) {
    if (r.method !== method || r.parts.length !== segments.length) continue;
    const params = {};
    let good = true;
    for (let i = 0; i < r.parts.length && good; i++) {
      if (r.parts[i].startsWith(':')) params[r.parts[i].slice(1)] = segments[i];
      else good = r.parts[i] === segments[i];
    }
    if (good) return { route: r, params };
  }
  return null;
}

// The body as JSON; a missing body is an empty object, a malformed one a 400.
function jsonBody(ctx) {
  if (ctx.json === undefined) {
    if (!ctx.body.length) return {};
    throw new HttpError(400, 'Malformed JSON');
  }
  return ctx.json;
}

function need(value, message = 'Not found', status = 404) {
  if (value === undefined || value === null) throw new HttpError(status, message);
  return value;
}

module.exports = { HttpError, ok, route, match, jsonBody, need };
