# Type hints of the surfrender package (its compiled part included).
import os
from typing import Any, Callable, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Number = Union[int, float, str]  # a number or an expression of constants
_Range = Tuple[_Number, _Number]
_Colour = Union[int, str]
# A callable gets the read-only float64 arrays u and v of every point, once,
# on a thread of the module's own, at the same time as the surface's other
# two, in a copy of the caller's context (Scene.render's notes).
_Coordinate = Union[str, Callable[[np.ndarray, np.ndarray], npt.ArrayLike], npt.ArrayLike]
_Path = Union[str, "os.PathLike[str]"]

palette: np.ndarray
maxgrid: int
maxsize: int

class Error(ValueError): ...
class Cancelled(Error): ...

def processors() -> int: ...

class Image:
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def shape(self) -> Tuple[int, int]: ...
    @property
    def pixels(self) -> npt.NDArray[np.uint8]: ...
    @property
    def palette(self) -> npt.NDArray[np.uint8]: ...
    @property
    def channels(self) -> int: ...
    def to_png(self) -> bytes: ...
    def save(self, path: _Path, format: str = ...) -> None: ...
    def _repr_png_(self) -> bytes: ...

class Surface:
    kind: str
    x: Any
    y: Any
    z: Any
    u: Optional[_Range]
    v: Optional[_Range]
    grid: Union[None, int, Tuple[int, int]]
    front: Optional[Mapping[str, Any]]
    back: Optional[Mapping[str, Any]]
    settings: dict
    def __init__(
        self,
        x: _Coordinate,
        y: _Coordinate,
        z: _Coordinate,
        *,
        u: Optional[_Range] = ...,
        v: Optional[_Range] = ...,
        grid: Union[None, int, Tuple[int, int]] = ...,
        front: Optional[Mapping[str, Any]] = ...,
        back: Optional[Mapping[str, Any]] = ...,
        **settings: Any,
    ) -> None: ...

class Scene:
    surfaces: list
    view: dict
    background: Optional[_Colour]
    params: dict
    axes: Union[None, bool, Mapping[str, Any]]
    settings: dict
    def __init__(
        self,
        surfaces: Union[Surface, Sequence[Surface]],
        *,
        view: Optional[Mapping[str, Any]] = ...,
        background: Optional[_Colour] = ...,
        params: Optional[Mapping[str, _Number]] = ...,
        axes: Union[None, bool, Mapping[str, Any]] = ...,
        **settings: Any,
    ) -> None: ...
    def render(
        self,
        threads: Optional[int] = ...,
        progress: Optional[Callable[[str, float], Optional[bool]]] = ...,
        scratch: Optional[_Path] = ...,
    ) -> Image: ...
    def _repr_png_(self) -> bytes: ...

def load(path: _Path, set: Optional[Mapping[str, _Number]] = ...) -> Scene: ...
