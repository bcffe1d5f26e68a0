#pragma once

class CSetupManager;

// The installation engine of the platform the program was built for. The
// current brand must be applied first: the engine derives its names from it.
CSetupManager *CreatePlatformEngine();
