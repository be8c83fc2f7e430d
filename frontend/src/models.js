// Plain data classes mirroring the controller's records. Each copies every field by its JSON
// key from an object or from the JSON text of one, and keeps no other state.

function sourceOf(source) {
  if (typeof source === 'string') return JSON.parse(source)
  return source ?? {}
}

export class AppSettings {
  static keys = [
    'language',
    'autoStart',
    'remoteAutoConnect',
    'serverPort',
    'serverKey',
    'remoteServer',
    'remoteAuthUrl',
    'remoteWsUrl',
    'remoteUser',
    'remotePassword',
    'remoteClientId',
    'remoteSecretKey',
    'remoteClientName',
    'windowWidth',
    'windowHeight',
    'windowX',
    'windowY',
    'maximized',
    'sitePolicy',
    'allowedSites',
    'blockedSites',
  ]

  // Builds the record from an object or its JSON text; throws a SyntaxError on bad JSON.
  constructor(source = {}) {
    const s = sourceOf(source)
    for (const key of AppSettings.keys) this[key] = s[key]
  }

  static createFrom(source = {}) {
    return new AppSettings(source)
  }
}

export class PrinterInfo {
  // Builds the record from an object or its JSON text; throws a SyntaxError on bad JSON.
  constructor(source = {}) {
    const s = sourceOf(source)
    this.name = s.name
    this.isDefault = s.isDefault
  }

  static createFrom(source = {}) {
    return new PrinterInfo(source)
  }
}

export class RemoteForwarderStatus {
  // Builds the record from an object or its JSON text; throws a SyntaxError on bad JSON.
  constructor(source = {}) {
    const s = sourceOf(source)
    this.connected = s.connected
    this.lastError = s.lastError
    this.lastChange = s.lastChange
    this.autoReconnect = s.autoReconnect
  }

  static createFrom(source = {}) {
    return new RemoteForwarderStatus(source)
  }
}
