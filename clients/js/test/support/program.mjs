// The real program, headless, on the private CUPS rig. The program tests of the front end
// already know how to start it with a data folder of its own; these tests use the same.
import { startProgram } from '../../../../frontend/browser-tests/support/program.mjs'

export { freePort, startProgram } from '../../../../frontend/browser-tests/support/program.mjs'

// Starts the program with `settings` and returns it with the address of its print endpoint.
export async function startServing(settings) {
  const program = await startProgram(settings)
  return { program, url: `ws://127.0.0.1:${program.serverPort}/ws` }
}
