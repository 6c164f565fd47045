# Tick cost of the timed refresh against frame size, from the data file that
# scripts/bench-report.sh writes (columns: megapixels, label, unchanged ms,
# changed ms, decode ms or "-" where not measured).
# gnuplot -e "data='FILE'; out='docs/tick-cost.png'" scripts/plot-tick.gnuplot
if (!exists("data")) data = 'tick-cost.dat'
if (!exists("out")) out = 'docs/tick-cost.png'
set terminal pngcairo size 900,560 font "Liberation Sans,11"
set output out
set title "Velaro Didav: cost of one Timer1 tick against frame size (24-bit BMP, median)"
set xlabel "frame size (megapixels)" offset 0,-0.5
set bmargin 5
set ylabel "time per tick (ms)"
set logscale xy
set grid xtics ytics mxtics mytics
set key top left
set datafile missing "-"
set xtics (0.3, 1, 3, 10, 30, 60)
set yrange [*:300]
set mxtics 10
# The budget of one tick: the timer's interval.
plot data using 1:3 with linespoints lw 2 pt 7 title "unchanged tick", \
     data using 1:4 with linespoints lw 2 pt 5 title "changed tick", \
     data using 1:5 with linespoints lw 1 pt 1 dt 2 title "decode (DecodeBmp/ours)", \
     data using 1:4:2 with labels offset 0,1 font ",8" notitle, \
     100 with lines lc rgb "#aa0000" dt 3 title "timer interval, 100 ms"
