#pragma once

// The lens calibration functions libactivepen exports. The library has no
// header for them (a host declares them itself), so the tests declare them
// here once.

extern "C" {
void UDCalibrateCamera(const char* pointsFile, double* cameraMatrix, double* coefficients);
void UDSaveToFile(double* cameraMatrix, double* coefficients, const char* cameraMatrixFile,
                  const char* coefficientsFile);
}
