// Placeholder until the installer lands.
