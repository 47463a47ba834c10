// Placeholder until web-page mode lands.
