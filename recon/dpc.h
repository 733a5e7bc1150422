// Kernels for sinograms of the projection's derivative along the detector
// (odd in a): the counterparts of Ramachandran, Shepp and Chesler.
#pragma once

double DPC_R(int a);
double DPC_S(int a);
double DPC_C(int a);

// Cosine integral, x > 0.
double Ci(double x);
