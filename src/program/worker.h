#pragma once
// fluidline's worker mode, for fluidline-sweep: one process per job slot runs the points it is
// fed on its standard input (program/workerproto.h), each in a child process of its own, so
// that a point that fails, crashes or hangs ends only its child.

// Serve requests until standard input ends; returns the worker's exit status (0 at the end of
// its input). runpoint is the run of one point, called in the child with the description on
// standard input and the report going to standard output; its result is the child's status.
// SIGINT, SIGTERM and SIGHUP end the worker, killing its running child first; so does the end
// of the process that started it.
int sweepworker(int (*runpoint)());

// Zero every field of line, as resetstate() does, and no dearer than the pages the process has
// touched: the runner's reset between points.
void zerorecord();
