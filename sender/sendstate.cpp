// Placeholder until the sender lands.
