// How close to the bottom (in pixels) a log panel still counts as "at the end": a line's
// rounding must not stop the following.
export const END_SLACK_PX = 24

// Returns whether a scrolled box shows its end.
export function isAtEnd({ scrollTop, scrollHeight, clientHeight }, slack = END_SLACK_PX) {
  return scrollHeight - (scrollTop + clientHeight) <= slack
}

// Returns the lines that hold `filter` (letter case ignored; blanks around it ignored); all
// lines for an empty filter.
export function filterLines(lines, filter) {
  const wanted = String(filter ?? '').trim().toLowerCase()
  if (wanted === '') return lines
  return lines.filter((line) => line.toLowerCase().includes(wanted))
}

// Returns the name a saved copy of the day's log gets: "tavenly-YYYY-MM-DD.log" in local time.
export function logFileName(now = new Date()) {
  const pad = (n) => String(n).padStart(2, '0')
  return `tavenly-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.log`
}
