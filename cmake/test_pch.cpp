// The one source of the program that builds the test programs' precompiled
// header (its main is GoogleTest's); never run.
int tessor_test_pch_unit = 0;
