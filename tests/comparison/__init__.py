"""Random tables, and random queries over them: each as SQL, and as the plans that must give the same rows."""
