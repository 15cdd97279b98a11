# The server table as a chart: answers a second and resident memory per
# server.  gnuplot -e "data='TSV'; out='SVG'; note='TEXT'" chart.gp
if (!exists("data")) data = "recorded.tsv"
if (!exists("out")) out = "chart.svg"
if (!exists("note")) note = ""

set terminal svg size 1140,440 dynamic font "sans,12" background "#ffffff"
set output out
set datafile separator "\t"
set datafile commentschars "#"
set key autotitle columnhead top right
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 noborder
set boxwidth 0.9
set grid ytics lc "#dddddd"
set border 3
set tics nomirror
set xtics rotate by 20 right
set yrange [0:*]
set offsets 0, 0, graph 0.12, 0
set label 1 note at screen 0.01, 0.03 left font "sans,10" tc "#555555"

set multiplot layout 1,3 margins 0.06, 0.99, 0.2, 0.84 spacing 0.06, 0 \
    title "Browse of a folder of 1,000 photos (bench/server/run)"
set title "Whole folder: answers a second"
plot data using 2:xtic(1) title "1 client" lc "#3b6ea5", \
     '' using 3 title "16 clients" lc "#e08a2c"
unset label 1
set title "Pages of 50: answers a second"
plot data using 4:xtic(1) title "1 client" lc "#3b6ea5"
set title "Resident memory (MB)"
plot data using 5:xtic(1) title "idle" lc "#6a9f58", \
     '' using 6 title "peak, 16 clients" lc "#b5473a"
unset multiplot
