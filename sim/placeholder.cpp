// Placeholder until the simulated PC lands.
