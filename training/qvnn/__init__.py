"""Keras-exact PyTorch layers, functional graphs and the model text writer."""
from . import layers, graph, export  # noqa: F401
