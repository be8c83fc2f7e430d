import assert from 'node:assert/strict'
import { test } from 'node:test'

import { AnswerQueue } from '../../src/answer_queue.js'

function recorder(queue, name, log) {
  return queue.push({
    settle: (answer) => log.push(`${name} <- ${answer}`),
    fail: (error) => log.push(`${name} !! ${error}`),
  })
}

test('answers go to the requests in the order they were sent', () => {
  const queue = new AnswerQueue()
  const log = []
  recorder(queue, 'a', log)
  recorder(queue, 'b', log)
  assert.equal(queue.deliver('1'), true)
  recorder(queue, 'c', log)
  assert.equal(queue.deliver('2'), true)
  assert.equal(queue.deliver('3'), true)
  assert.deepEqual(log, ['a <- 1', 'b <- 2', 'c <- 3'])
  assert.equal(queue.size, 0)
})

test('an abandoned request keeps its place: its late answer is dropped, not given to the next', () => {
  const queue = new AnswerQueue()
  const log = []
  const abandonA = recorder(queue, 'a', log)
  recorder(queue, 'b', log)
  abandonA('timeout')
  abandonA('again')
  assert.deepEqual(log, ['a !! timeout'])
  queue.deliver('late answer of a')
  queue.deliver('answer of b')
  assert.deepEqual(log, ['a !! timeout', 'b <- answer of b'])
})

test('the end of the connection fails every waiting request once; a stray answer is refused', () => {
  const queue = new AnswerQueue()
  const log = []
  const abandonA = recorder(queue, 'a', log)
  recorder(queue, 'b', log)
  abandonA('timeout')
  queue.failAll('closed')
  assert.deepEqual(log, ['a !! timeout', 'b !! closed'])
  assert.equal(queue.size, 0)
  assert.equal(queue.deliver('stray'), false)
  queue.failAll('closed again')
  assert.equal(log.length, 2)
})
