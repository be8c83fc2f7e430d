import { describe, expect, it } from 'vitest'
import { editedKeys, mergeEdits, settleForm } from '../src/logic/settings_merge.js'

const loaded = {
  language: 'zh-CN',
  autoStart: false,
  remoteAutoConnect: true,
  serverPort: '1122',
  serverKey: '',
  remoteAuthUrl: 'http://a.test/login',
  remoteWsUrl: 'ws://a.test/ws',
  remoteClientId: 'id-1',
  remoteSecretKey: 's',
  remoteClientName: 'desk',
  windowWidth: 0,
}

describe('settings merge', () => {
  it('finds the fields the form changed', () => {
    const form = { ...loaded, language: 'en', remoteWsUrl: 'ws://b.test/ws' }
    expect(editedKeys(form, loaded).sort()).toEqual(['language', 'remoteWsUrl'])
    expect(editedKeys({ ...loaded }, loaded)).toEqual([])
    // A field the form never held and the record holds as null is no edit.
    expect(editedKeys({ ...loaded, remoteUser: undefined }, { ...loaded, remoteUser: null })).toEqual([])
  })

  it('keeps what the main window changed meanwhile and lays only the edits over it', () => {
    const form = { ...loaded, remoteWsUrl: 'ws://b.test/ws' }
    // Meanwhile the main window saved a new port and key and its disconnect turned
    // auto-connect off.
    const fresh = { ...loaded, serverPort: '2233', serverKey: 'k2', remoteAutoConnect: false }
    const record = mergeEdits(fresh, form, editedKeys(form, loaded))
    expect(record).toMatchObject({
      serverPort: '2233',
      serverKey: 'k2',
      remoteAutoConnect: false,
      remoteWsUrl: 'ws://b.test/ws',
      language: 'zh-CN',
    })
  })

  it('an edit of the switch wins over the fresh value', () => {
    const form = { ...loaded, remoteAutoConnect: false }
    const fresh = { ...loaded, remoteAutoConnect: true }
    expect(mergeEdits(fresh, form, editedKeys(form, loaded)).remoteAutoConnect).toBe(false)
  })

  it('after a save the form takes the saved values but keeps edits made while it ran', () => {
    const snapshot = { ...loaded, remoteClientName: 'desk 2' }
    const saved = { ...snapshot, serverPort: '2233', remoteClientId: 'derived-id' }
    // While the save ran the user typed on in the client name and changed the language.
    const form = { ...snapshot, remoteClientName: 'desk 23', language: 'en' }
    const next = settleForm(form, snapshot, saved)
    expect(next).toMatchObject({
      serverPort: '2233',
      remoteClientId: 'derived-id',
      remoteClientName: 'desk 23',
      language: 'en',
    })
    expect(editedKeys(next, saved).sort()).toEqual(['language', 'remoteClientName'])
  })
})
