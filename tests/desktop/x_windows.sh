# Looking for and focusing windows with xdotool, for the desktop tests (to be
# sourced). xdotool gives up on an X error, which a window closing while it
# looks through the windows raises: each search and focus is tried again.

# visible NAME: the id of a window shown with a name matching NAME.
visible() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [[ -n $id ]] &&
      { echo "$id"; return 0; }
    sleep 0.05
  done
  echo "no window named $1" >&2
  return 1
}

# focused NAME ARG...: xdotool ARG... with that window focused first.
focused() {
  local name=$1 id
  shift
  for _ in 1 2 3 4 5; do
    id=$(visible "$name") && xdotool windowfocus --sync "$id" "$@" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "could not focus $name" >&2
  return 1
}

# gone NAME: waits until no window with that name is shown.
gone() {
  local found
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "$1" 2>&1) || [[ $found == *"X Error"* ]] ||
      return 0
    sleep 0.1
  done
  echo "$1 stayed open" >&2
  return 1
}
