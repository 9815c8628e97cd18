"""Shaded pictures of parametric surfaces, hidden surfaces removed by painting order.

A surface is three coordinates x(u, v), y(u, v), z(u, v) over a rectangle
of parameters, given as expressions (strings, evaluated in compiled code),
as Python callables taking numpy arrays, or as arrays of points. A Scene
holds surfaces and how they are seen; ``Scene.render()`` gives an Image.

>>> import surfrender
>>> torus = surfrender.Surface(x="(3 + cos(v))*cos(u)", y="(3 + cos(v))*sin(u)",
...                            z="sin(v)", u=(0, "2*pi"), v=(0, "2*pi"), grid=(48, 24))
>>> picture = surfrender.Scene([torus], background="darkgray").render()
>>> picture.save("torus.png")

Every setting of a scene file is a keyword of the same name: those of the
top level and of ``[view]`` and ``[axes]`` on Scene, those of a
``[[surface]]`` on Surface. ``load`` reads a scene file.
"""

import numbers
import os

# numpy is imported where arrays are met, not here: a script that draws
# expressions starts in half the time without it.
from . import _core
from ._core import Cancelled, Error, Image

__all__ = ["Surface", "Scene", "Image", "Error", "Cancelled", "load", "palette",
           "processors"]


#: The most grid intervals along one parameter, and pixels along one side.
maxgrid = _core.maxgrid
maxsize = _core.maxsize


def __getattr__(name):
    # palette: the 16 colours as RGB, uint8 array of shape (16, 3), colour
    # number n at row n (made on first use, so that numpy is loaded then).
    if name == "palette":
        global palette
        palette = _core.palette()
        return palette
    raise AttributeError(f"module 'surfrender' has no attribute {name!r}")


def processors():
    """The threads a render uses by default: one a processor, at least 1."""
    return _core.processors()


# ---- Scene values written as the text of a scene file ------------------------

def _key(name):
    return _core.key_text(name)


def _value(value, what):
    """value as a TOML value (inline tables and arrays for dicts and sequences)."""
    return _core.value_text(value, str(what))


def _table(header, settings, lines):
    body = [f"{_key(k)} = {_value(v, k)}" for k, v in settings.items() if v is not None]
    if header:
        lines.append(header)
    lines.extend(body)


class Surface:
    """One surface: the point (x(u, v), y(u, v), z(u, v)) over a rectangle of u and v.

    Parameters
    ----------
    x, y, z : str, callable or array_like
        The three coordinates, all of one kind:

        - strings: expressions of u and v, the scene's parameters, ``pi`` and
          ``e``, as in a scene file (``"(3 + cos(v))*cos(u)"``), compiled
          once and evaluated without Python;
        - callables ``f(u, v)``: each called once with two 1-D float64 arrays
          of every parameter pair the render needs (grid corners and the
          points of the normals' differences), read-only, and returning an
          array of that length (or anything that broadcasts to it); called
          on other threads, x, y and z at once (see ``Scene.render``);
        - arrays of shape (nu + 1, nv + 1), axis 0 along u: the points of a
          grid (data), nu x nv patches, normals from the data. ``u``, ``v``
          and ``grid`` are then taken from the shape and must not be given.

        A value that is not finite (nan) leaves out the patches touching it.
    u, v : (min, max)
        The parameter ranges: numbers or expressions of constants and
        parameters (``(0, "2*pi")``). Needed for expressions and callables.
    grid : int or (int, int), optional
        Grid intervals along u and v (default 30).
    front, back : dict, optional
        How each side is painted: ``outline``, ``ink``, ``paper`` (colour
        numbers 0 to 15 or names such as ``"lightblue"``; ``outline="none"``
        draws none) and ``pattern`` (8 bits: 255 solid ink, 85 every other
        pixel); or shaded, as in a scene file: ``shade`` (``"light"`` or an
        expression in u, v, x, y, z and light, such as ``"z"``), ``ramp``,
        ``range``, and in full colour ``lit``, ``specular``, ``shininess``.
    **settings
        Any other key of a scene file's ``[[surface]]``, by the same name.

    Examples
    --------
    >>> import numpy as np
    >>> Surface(x="u", y="v", z="u*v", u=(-1, 1), v=(-1, 1), grid=20)
    >>> Surface(x=lambda u, v: u, y=lambda u, v: v, z=lambda u, v: np.sin(u*v),
    ...         u=(-3, 3), v=(-3, 3))
    >>> X, Y = np.meshgrid(np.linspace(-1, 1, 21), np.linspace(-1, 1, 21), indexing="ij")
    >>> Surface(X, Y, X*Y)
    """

    def __init__(self, x, y, z, *, u=None, v=None, grid=None, front=None, back=None,
                 **settings):
        coords = (x, y, z)
        if all(isinstance(c, str) for c in coords):
            self.kind = "expressions"
        elif all(callable(c) for c in coords):
            self.kind = "callables"
        elif not any(isinstance(c, str) or callable(c) for c in coords):
            import numpy as np
            self.kind = "data"
            coords = tuple(np.asarray(c, dtype=np.float64) for c in coords)
            if u is not None or v is not None or grid is not None:
                raise Error("a surface of arrays takes u, v and grid from their shape")
            for name, c in zip("xyz", coords):
                if c.ndim != 2 or c.shape[0] < 2 or c.shape[1] < 2:
                    raise Error(f"{name}: an array of shape (nu + 1, nv + 1), at least "
                                f"(2, 2), is wanted, not {c.shape}")
                if c.shape != coords[0].shape:
                    raise Error(f"x, y and z must have one shape, not {coords[0].shape} "
                                f"and {c.shape}")
            nu, nv = coords[0].shape[0] - 1, coords[0].shape[1] - 1
            u, v, grid = (0, nu), (0, nv), (nu, nv)
        else:
            raise TypeError("x, y and z must be all strings, all callables or all arrays")
        self.x, self.y, self.z = coords
        self.u, self.v, self.grid = u, v, grid
        self.front, self.back = front, back
        self.settings = settings

    def _settings(self):
        texts = ("x", "y", "z") if self.kind == "expressions" else ("0", "0", "0")
        out = {"x": self.x if self.kind == "expressions" else texts[0],
               "y": self.y if self.kind == "expressions" else texts[1],
               "z": self.z if self.kind == "expressions" else texts[2],
               "u": self.u, "v": self.v, "grid": self.grid,
               "front": self.front, "back": self.back}
        out.update(self.settings)
        return out

    def _payload(self):
        if self.kind == "expressions":
            return None
        return ("call" if self.kind == "callables" else "data", self.x, self.y, self.z)

    def __repr__(self):
        if self.kind == "expressions":
            return f"Surface(x={self.x!r}, y={self.y!r}, z={self.z!r}, u={self.u!r}, " \
                   f"v={self.v!r}, grid={self.grid!r})"
        if self.kind == "data":
            return f"Surface(<arrays of shape {self.x.shape}>)"
        return f"Surface(<callables>, u={self.u!r}, v={self.v!r}, grid={self.grid!r})"


def _sets(given):
    if not given:
        return []
    out = []
    for name, value in dict(given).items():
        if isinstance(value, str):
            out.append((str(name), value))
        elif isinstance(value, numbers.Real) and not isinstance(value, bool):
            out.append((str(name), _value(value, name)))
        else:
            raise TypeError(f"set {name}: a number or an expression, not "
                            f"{type(value).__name__}")
    return out


class Scene:
    """Surfaces and how they are seen: what ``render`` draws.

    Parameters
    ----------
    surfaces : Surface or sequence of Surface
        One or more; they share one depth order, so they may pierce and hide
        each other.
    view : dict, optional
        The scene file's ``[view]``: ``azimuth`` and ``elevation`` (radians,
        numbers or expressions such as ``"-pi/6"``), ``scale`` (pixels per
        world unit, or ``"fit"``, the default), ``size`` ((width, height),
        default (640, 480)), and whatever else ``[view]`` takes.
    background : int or str, optional
        The colour every pixel starts with: 0 to 15 or a name.
    params : dict, optional
        Named numbers (or expressions of constants) usable in every
        expression of the scene.
    axes : bool or dict, optional
        True, or the ``[axes]`` settings ``length`` and ``colour``: the
        world axes, drawn first.
    **settings
        Any other setting of a scene file by the same name: a value for a
        top-level key (``colours="full"``, ``colourbar=True``), a dict for a
        table (``light={"direction": [-1, 1, 1], "ambient": 0.2}``).

    Raises
    ------
    Error
        For a scene the scene reader refuses, with its message
        (``surface 1 x: unknown name "w"``).
    """

    def __init__(self, surfaces, *, view=None, background=None, params=None, axes=None,
                 **settings):
        if isinstance(surfaces, Surface):
            surfaces = [surfaces]
        self.surfaces = list(surfaces)
        for s in self.surfaces:
            if not isinstance(s, Surface):
                raise TypeError(f"surfaces must be Surface values, not {type(s).__name__}")
        self.view = dict(view) if view else {}
        self.background = background
        self.params = dict(params) if params else {}
        self.axes = axes
        self.settings = settings
        self._file = None
        self._sets = []
        _core.check(self._text(), _core.generated_path, None, self._payloads())

    @classmethod
    def _fromfile(cls, path, sets):
        self = cls.__new__(cls)
        self.surfaces, self.view, self.params, self.settings = [], {}, {}, {}
        self.background = self.axes = None
        self._file = os.fspath(path)
        self._sets = sets
        summary = _core.check(None, self._file, sets, None)
        self.params = dict(summary["params"])
        self._count = summary["surfaces"]
        return self

    def _text(self):
        lines = []
        top = {"background": self.background}
        tables = {}
        for k, v in self.settings.items():
            (tables if isinstance(v, dict) else top)[k] = v
        _table(None, top, lines)
        if self.params:
            _table("[params]", self.params, lines)
        if self.view:
            _table("[view]", self.view, lines)
        if self.axes is not None and self.axes is not False:
            _table("[axes]", self.axes if isinstance(self.axes, dict) else {}, lines)
        for name, t in tables.items():
            _table(f"[{_key(name)}]", t, lines)
        for s in self.surfaces:
            _table("[[surface]]", s._settings(), lines)
        return "\n".join(lines) + "\n"

    def _payloads(self):
        return [s._payload() for s in self.surfaces]

    def render(self, threads=None, progress=None, scratch=None):
        """Draws the scene.

        Parameters
        ----------
        threads : int, optional
            Threads that may tessellate at once, and call callables (up to
            six; see Notes); default one a processor. The picture is the
            same whatever the count.
        progress : callable, optional
            ``progress(phase, done)``, called now and then with the phase
            (``"tessellate"``, ``"sort"``, ``"paint"``) and the fraction of
            it done, 0 to 1; returning False stops the render (Cancelled).
        scratch : str or os.PathLike, optional
            Folder of the scratch file (default $TMPDIR, else /tmp); the
            file is removed before render returns or raises.

        Returns
        -------
        Image

        Raises
        ------
        Error
            When the scene cannot be drawn or the scratch file cannot be
            written; the message is the library's one line.
        Cancelled
            When progress returned False.
        KeyboardInterrupt
            On Ctrl-C during the render; nothing is left behind.

        Notes
        -----
        The GIL is released while the picture is drawn, so two threads can
        render at once.

        Callables are called on threads of the module's own, each once, up
        to six at a time and no more than ``threads``: begun in the order
        x, y, z, surface after surface, so a surface's three run at once
        (numpy releases the GIL in its loops, so they overlap); with
        ``threads=1`` on this thread, one after the other in that order
        (as a debugger's breakpoint needs). Each call runs in a copy of
        the caller's context (``contextvars``), with the caller's numpy
        error state (``numpy.errstate``), so what one sets stays in it. The picture is drawn meanwhile on another thread, a surface as
        soon as its values are in. The exception of the first call in that
        order to raise reaches the caller unchanged, once the calls under
        way have returned; calls not yet begun are then not made. Ctrl-C
        raises KeyboardInterrupt in the calls under way too.

        progress is called on this thread, in order, with every report the
        render made; with callables it may be a little behind the render,
        which then stops at its next report after progress said False
        (the calls not yet begun are not made), and it may be called while
        callables still run on their threads.
        """
        if threads is None:
            threads = _core.processors()
        if self._file:
            text, path, payloads = None, self._file, [None] * self._count
        else:
            text, path, payloads = self._text(), _core.generated_path, self._payloads()
        return _core.render(text, path, self._sets, payloads, int(threads), progress,
                            os.fspath(scratch) if scratch is not None else "")

    def _repr_png_(self):
        return self.render()._repr_png_()

    def __repr__(self):
        if self._file:
            return f"surfrender.load({self._file!r})"
        return f"Scene({len(self.surfaces)} surface{'s' if len(self.surfaces) != 1 else ''})"


def load(path, set=None):
    """Reads a scene file.

    Parameters
    ----------
    path : str or os.PathLike
        The ``.toml`` scene file.
    set : dict, optional
        Values for parameters of the file's ``[params]``, by name: numbers
        or expressions of constants, as ``--set NAME=VALUE`` gives them.

    Returns
    -------
    Scene

    Raises
    ------
    Error
        For a file that cannot be read or is not a valid scene; the message
        names the file, line and column (``s.toml:12:10: surface 1 x:
        unknown name "w"``).
    """
    return Scene._fromfile(path, _sets(set))
