# fluidline-sweep's whole-process timings, as in docs/performance.md: SWEEPPOINTS short points
# (tools/sweep/tests/data/short.txt, one seed each) with one job and with JOBS jobs.
#   make sweep-perf       needs hyperfine (Debian package hyperfine)
#   make sweep-perf SWEEPBEFORE=/path/to/an/older/fluidline-sweep   times that one beside it
SWEEPPOINTS ?= 1000
SWEEPBASE := tools/sweep/tests/data/short.txt
sweepcmd = $(BUILD)/fluidline-sweep $(SWEEPBASE) --set seed=1..$(SWEEPPOINTS) -o /dev/null -j
beforecmd = $(SWEEPBEFORE) $(SWEEPBASE) --set seed=1..$(SWEEPPOINTS) -o /dev/null -j

.PHONY: sweep-perf

sweep-perf: build
	hyperfine -N -w 1 -r 5 '$(sweepcmd) 1' '$(sweepcmd) $(JOBS)' \
	    $(if $(SWEEPBEFORE),'$(beforecmd) 1' '$(beforecmd) $(JOBS)')
