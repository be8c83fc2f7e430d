// The real program, headless, on the private CUPS rig. The program tests of the front end
// already know how to start it with a data folder of its own; these tests use the same.
export { freePort, startProgram } from '../../../../frontend/browser-tests/support/program.mjs'
