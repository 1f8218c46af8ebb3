'use strict';
// The test control endpoint: POST /__control/<verb> with a JSON body. It exists only in the double.
//   reset                         empty world, no scripted replies, no recorded requests
//   seed      { ...world }        merge a partial world (see state.js)
//   world                         the current world, for asserting what a request changed
//   script    { route, replies }  queue replies or faults for "METHOD /path" (see faults.js)
//   requests  { clear }           the recorded requests, oldest first

function handleControl(verb, body, ctx) {
  const { state, faults, recorder } = ctx;
  switch (verb) {
    case 'reset':
      state.reset();
      faults.reset();
      recorder.length = 0;
      return { ok: true };
    case 'seed':
      state.seed(body);
      return { ok: true };
    case 'world':
      return JSON.parse(JSON.stringify(state.world, (k, v) => (v && v.type === 'Buffer' ? undefined : v)));
    case 'script':
      if (typeof body.route !== 'string' || !Array.isArray(body.replies)) {
        return { status: 400, json: { error: 'script needs route and replies' } };
      }
      faults.script(body.route, body.replies);
      return { ok: true };
    case 'requests': {
      const requests = recorder.slice();
      if (body.clear) recorder.length = 0;
      return { requests };
    }
    default:
      return { status: 404, json: { error: `unknown control verb ${verb}` } };
  }
}

module.exports = { handleControl };
