import { describe, expect, it } from 'vitest'
import { connectionUrl } from '../src/logic/connection_url.js'

describe('connectionUrl', () => {
  it.each([
    ['1122', '', 'ws://localhost:1122/ws'],
    ['1122', undefined, 'ws://localhost:1122/ws'],
    ['9000', 'secret', 'ws://localhost:9000/ws?key=secret'],
    ['1122', 'a b', 'ws://localhost:1122/ws?key=a%20b'],
    ['1122', 'a&b=c', 'ws://localhost:1122/ws?key=a%26b%3Dc'],
    ['1122', 'what?#', 'ws://localhost:1122/ws?key=what%3F%23'],
    ['1122', '/+%', 'ws://localhost:1122/ws?key=%2F%2B%25'],
    ['1122', '密钥', 'ws://localhost:1122/ws?key=%E5%AF%86%E9%92%A5'],
    // The port is shown as typed, while the user edits it.
    ['', 'k', 'ws://localhost:/ws?key=k'],
  ])('port %j key %j gives %s', (port, key, expected) => {
    expect(connectionUrl(port, key)).toBe(expected)
  })
})
