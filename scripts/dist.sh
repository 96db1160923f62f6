# Sourced by the scripts that write packages into dist/.

# dist_epoch: SOURCE_DATE_EPOCH, the time every package's files get, set
# from the last commit unless given (without git, from CMakeLists.txt).
dist_epoch() {
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
  fi
  export SOURCE_DATE_EPOCH
}

# dist_checksums FILE...: puts the files' lines into dist/SHA256SUMS, in
# place of their old ones, and keeps the lines of the others.
dist_checksums() {
  local name others
  others=$(mktemp)
  touch dist/SHA256SUMS
  cp dist/SHA256SUMS "$others"
  for name in "$@"; do
    awk -v name="$name" '$2 != name' "$others" > "$others.new"
    mv "$others.new" "$others"
  done
  { cat "$others"; (cd dist && sha256sum "$@"); } | sort -k2 > dist/SHA256SUMS
  rm -f "$others"
  echo "Wrote dist/SHA256SUMS:"
  cat dist/SHA256SUMS
}
