"""Command line and helpers around the `_keelson_core` S-57 converter."""

__all__ = ["__version__"]
__version__ = "0.1.0"
