#!/usr/bin/env bash
# Makes doc/histogram.png: the tally histogram of the default census (how many binary32 values hold
# exactly t of the reduced fractions i/j, 1 <= i, j <= 100000), from the program's own
# --histogram output, with gnuplot (on Debian: apt-get install gnuplot-nox).
#
#   doc/histogram.sh [PROGRAM]    PROGRAM defaults to build/fraction-census
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/fraction-census}
data=$(mktemp)
trap 'rm -f "$data"' EXIT
"$program" --histogram >"$data"
read -r values fractions crowded < <(awk '{ v += $2; f += $1 * $2; t = $1 } END { printf "%.0f %.0f %.0f\n", v, f, t }' "$data")
grouped() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }

gnuplot <<GNUPLOT
set terminal pngcairo size 1200,675 font "sans,13" background "white"
set output "doc/histogram.png"
set title "The tally histogram of the default census: $(grouped "$fractions") reduced fractions on $(grouped "$values") binary32 values"
set xlabel "tally t: the reduced fractions i/j, 1 <= i, j <= 100000, that round to one binary32 value"
set ylabel "binary32 values holding exactly t fractions"
set logscale xy
set xrange [0.9:1.15 * ${crowded}]
set yrange [0.7:6e7]
set format y "10^{%T}"
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key off
plot "$data" using 1:2 with linespoints pt 7 ps 0.4 lw 1.2 lc rgb "#1f5fa8"
GNUPLOT
echo "doc/histogram.png: ${values} values, ${fractions} fractions, the most crowded value holds ${crowded}"
