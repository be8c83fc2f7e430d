// A page opened by the program as a window of its own (on Windows an Edge app window at
// "/ui/?mode=MODE&window=app&token=T") is one window mode, like a desktop window: it has no
// places bar, and the main window carries the application menu that a native menu bar would
// otherwise hold, with the same entries, order and accelerators.

// Returns true when the page's query `search` marks it as an app window of the program.
export function isAppWindow(search) {
  return new URLSearchParams(search ?? '').get('window') === 'app'
}

// Returns which chrome the page shows around its view: `nav` the places bar of a browser tab,
// `menu` the application menu. `desktop` is true in a window of the desktop shell (which has
// its menu natively); `mode` is the window mode, `started` whether it is known yet.
export function chromeFor({ desktop, appWindow, mode, started }) {
  if (!started || desktop) return { nav: false, menu: false }
  if (appWindow) return { nav: false, menu: mode === 'main' }
  return { nav: true, menu: false }
}

// The application menu: top-level entries, each a submenu of items (the label keys of the
// catalogue, the accelerator's letter and the bound operation) and separators.
export const APP_MENU = Object.freeze([
  {
    id: 'menu',
    label: 'menu.title',
    items: [
      { label: 'menu.logs', key: 'l', operation: 'ShowLogs' },
      { separator: true },
      { label: 'menu.quit', key: 'q', operation: 'Quit' },
    ],
  },
  { id: 'help', label: 'menu.help', items: [{ label: 'menu.help', key: 'h', operation: 'ShowHelp' }] },
  { id: 'settings', label: 'menu.settings', items: [{ label: 'menu.settings', key: 'i', operation: 'ShowSettings' }] },
])

const OPERATION_BY_KEY = new Map(
  APP_MENU.flatMap((entry) => entry.items.filter((item) => !item.separator).map((item) => [item.key, item.operation])),
)

// Returns the accelerator's text as the menu shows it beside an item ("Ctrl+L").
export function acceleratorText(key) {
  return `Ctrl+${key.toUpperCase()}`
}

// Returns the operation that the keydown `event` stands for, or null: Ctrl (or Command) with
// one of the menu's letters, no Shift or Alt, and not the repeats of a held key (one press is
// one window, not a burst of start requests).
export function acceleratorOperation(event) {
  if (!event || event.repeat) return null
  if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return null
  if (typeof event.key !== 'string' || event.key.length !== 1) return null
  return OPERATION_BY_KEY.get(event.key.toLowerCase()) ?? null
}

// Calls the menu's `operation` through `call`. Returns a promise that always resolves: a
// failure is the console's business, not the user's. A Quit whose answer never arrives is the
// program ending as asked (the connection drops), so only an answer with an error is reported.
export async function runMenuCommand(call, operation) {
  try {
    await call(operation)
  } catch (err) {
    if (operation === 'Quit' && err instanceof TypeError) return
    console.error(`${operation} failed`, err)
  }
}
