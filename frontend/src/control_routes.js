// Every address of the control service that the pages use, in one place: a route that moves
// moves here and nowhere else. The browser transport's own routes (bound calls, shell events)
// are on the same service and listed with the rest.
export const routes = Object.freeze({
  // Returns the path of the bound operation `name`, the name encoded as one path segment.
  call: (name) => `/api/call/${encodeURIComponent(name)}`,
  events: '/api/events',
  reload: '/api/reload',
  logs: '/api/logs',
  logsClear: '/api/logs/clear',
  forwarderStatus: '/api/forwarder/status',
  forwarderStream: '/api/forwarder/stream',
  forwarderConnect: '/api/forwarder/connect',
  forwarderDisconnect: '/api/forwarder/disconnect',
})
