import { describe, expect, it } from 'vitest'
import { createToggleHold, isForwarderConfigured } from '../src/logic/forwarder.js'

const complete = {
  remoteAuthUrl: 'http://cloud.test:8080/api/client/login',
  remoteWsUrl: 'ws://cloud.test:8081/ws/client',
  remoteClientId: 'abc123',
  remoteSecretKey: 'secret',
}

describe('isForwarderConfigured', () => {
  it('is true when the four values are filled', () => {
    expect(isForwarderConfigured(complete)).toBe(true)
    expect(isForwarderConfigured({ ...complete, remoteServer: '', remoteClientName: '' })).toBe(true)
  })

  const fields = ['remoteAuthUrl', 'remoteWsUrl', 'remoteClientId', 'remoteSecretKey']
  const blanks = [
    ['empty', ''],
    ['white space only', ' \t\n '],
    ['missing', undefined],
    ['null', null],
  ]
  for (const field of fields) {
    it.each(blanks)(`is false when ${field} is %s`, (_label, value) => {
      const settings = { ...complete }
      if (value === undefined) delete settings[field]
      else settings[field] = value
      expect(isForwarderConfigured(settings)).toBe(false)
    })
  }

  it('is false without a record', () => {
    expect(isForwarderConfigured(null)).toBe(false)
    expect(isForwarderConfigured(undefined)).toBe(false)
  })

  it('does not count a server address alone', () => {
    expect(isForwarderConfigured({ ...complete, remoteAuthUrl: '', remoteServer: 'cloud.test' })).toBe(false)
  })
})

describe('createToggleHold', () => {
  it('holds for 2 s after the last change only', () => {
    let now = 10_000
    const hold = createToggleHold(() => now)
    expect(hold.active()).toBe(false)
    hold.hold()
    now += 1999
    expect(hold.active()).toBe(true)
    hold.hold()
    now += 1999
    expect(hold.active()).toBe(true)
    now += 1
    expect(hold.active()).toBe(false)
  })
})

describe('missingForwarderFields', () => {
  it('names what is blank, in form order', async () => {
    const { missingForwarderFields } = await import('../src/logic/forwarder.js')
    expect(missingForwarderFields(null)).toEqual([
      'settings.authAddress',
      'settings.wsAddress',
      'settings.clientId',
      'settings.secretKey',
    ])
    expect(
      missingForwarderFields({ remoteAuthUrl: 'x', remoteWsUrl: ' ', remoteClientId: 'id', remoteSecretKey: 's' }),
    ).toEqual(['settings.wsAddress'])
  })
})
