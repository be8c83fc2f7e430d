// Writes the copyright paragraphs (Debian copyright format 1.0) of the npm packages whose code
// ends up in the built front end, as the bundle's source maps name them; packages that leave no
// source map behind (a CSS framework's generated rules) are named with --also.
//   node bundle-licenses.mjs MAP_DIR NODE_MODULES_DIR [--also NAME]... > paragraphs
// Fails when a package's licence is not one the copyright file carries the text of, so that a new
// dependency under another licence is looked at before it ships.
import fs from 'node:fs'
import path from 'node:path'

const knownLicenses = new Set(['MIT', 'ISC', 'BSD-2-Clause', 'BSD-3-Clause', 'Apache-2.0'])

function fail(message) {
  process.stderr.write(`bundle-licenses: ${message}\n`)
  process.exit(1)
}

const args = process.argv.slice(2)
const also = []
const positional = []
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--also') also.push(args[++i])
  else positional.push(args[i])
}
if (positional.length !== 2) fail('usage: bundle-licenses.mjs MAP_DIR NODE_MODULES_DIR [--also NAME]...')
const [mapDir, nodeModules] = positional.map((p) => path.resolve(p))

// The folder of the package that holds `file`: the part after the last node_modules/.
function packageDirOf(file) {
  const marker = `${path.sep}node_modules${path.sep}`
  const at = file.lastIndexOf(marker)
  if (at < 0) return null
  const rest = file.slice(at + marker.length).split(path.sep)
  const depth = rest[0].startsWith('@') ? 2 : 1
  return path.join(file.slice(0, at + marker.length), ...rest.slice(0, depth))
}

const packageDirs = new Set()
const maps = fs.readdirSync(mapDir, { recursive: true }).filter((f) => String(f).endsWith('.map'))
if (maps.length === 0) fail(`no source maps in ${mapDir}`)
for (const name of maps) {
  const mapFile = path.join(mapDir, String(name))
  const map = JSON.parse(fs.readFileSync(mapFile, 'utf8'))
  const root = path.resolve(path.dirname(mapFile), map.sourceRoot || '')
  for (const source of map.sources || []) {
    const dir = packageDirOf(path.resolve(root, source))
    if (dir) packageDirs.add(dir)
  }
}
for (const name of also) packageDirs.add(path.join(nodeModules, name))

function licenseOf(pkg) {
  const license = typeof pkg.license === 'object' && pkg.license ? pkg.license.type : pkg.license
  return String(license || '').replace(/^\((.*)\)$/, '$1')
}

// The copyright lines of the package's own licence file; the author, or its authors, otherwise.
function copyrightOf(dir, pkg) {
  const file = fs.readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f))
  const lines = []
  if (file) {
    for (const line of fs.readFileSync(path.join(dir, file), 'utf8').split('\n')) {
      const found = line.match(/^\s*copyright\s*(?:\(c\)|©)?\s*(.+?)\s*$/i)
      // Skips the licence's own wording ("copyright notice", "COPYRIGHT HOLDERS", "[yyyy]").
      if (found && !/notice|holders|owner|\[yyyy\]/i.test(found[1]) && !lines.includes(found[1])) lines.push(found[1])
    }
  }
  if (lines.length > 0) return lines
  const author = typeof pkg.author === 'object' && pkg.author ? pkg.author.name : pkg.author
  return [author ? String(author).replace(/\s*<[^>]*>/, '') : `the ${pkg.name} authors`]
}

const paragraphs = []
for (const dir of [...packageDirs].sort()) {
  const manifest = path.join(dir, 'package.json')
  if (!fs.existsSync(manifest)) fail(`${dir} has no package.json`)
  const pkg = JSON.parse(fs.readFileSync(manifest, 'utf8'))
  const license = licenseOf(pkg)
  if (!knownLicenses.has(license)) fail(`${pkg.name} ${pkg.version} is under "${license}", which the copyright file does not carry`)
  const files = path.relative(path.dirname(nodeModules), dir).split(path.sep).join('/')
  paragraphs.push(
    [
      `Files: frontend/${files}/*`,
      `Copyright: ${copyrightOf(dir, pkg).join('\n ')}`,
      `License: ${license}`,
      `Comment: ${pkg.name} ${pkg.version}, part of the front end embedded in usr/bin/brenn-tavenly`,
    ].join('\n'),
  )
}
process.stdout.write(paragraphs.join('\n\n') + '\n')
