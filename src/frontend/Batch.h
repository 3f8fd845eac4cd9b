// --batch DIR: one run for a box of cartridges. Each cartridge put in is
// dumped with -autosize -autoname -verify (its save too when the header says
// it has one), then the batch waits for it to be taken out and for the next.
#pragma once

int run_batch();
