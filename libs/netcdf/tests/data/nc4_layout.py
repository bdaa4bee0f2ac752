"""A NetCDF-4 file with the layouts netCDF-C writes for coordinates and names.

    nc4_layout.py PATH stored   writes PATH, then prints one line per variable
                                netCDF4-python lists: its name, dimensions,
                                shape and stored values (no masking, no
                                unpacking) as the bits of float64 values
    nc4_layout.py PATH modes    the same per read mode (default, no-mask,
                                raw), the mode after the name, with "masked"
                                for a masked value; the default mode of t is
                                left out: netCDF4 masks the type's default
                                fill where t has no _FillValue

The file holds a packed coordinate variable (lat), a coordinate variable of
an unlimited dimension with fewer records than the dimension (r, beside q),
a variable named as a dimension that is not its coordinate (x, stored as
_nc4_non_coord_x) and a dimension with no variable (bare). Exit status 77
when netCDF4 is missing.
"""
import sys

try:
    import numpy as np
    import netCDF4
except ImportError:
    sys.exit(77)


def write(path):
    ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
    ds.createDimension('t', None)
    ds.createDimension('r', None)
    ds.createDimension('y', 4)
    ds.createDimension('x', 3)
    ds.createDimension('lat', 3)
    ds.createDimension('bare', 6)
    lat = ds.createVariable('lat', 'i2', ('lat',), fill_value=np.int16(-999))
    lat.scale_factor = 0.5
    lat.add_offset = 10.0
    lat.units = 'degrees_north'
    lat.set_auto_maskandscale(False)
    lat[:] = np.array([0, 2, -999], 'i2')
    t = ds.createVariable('t', 'f8', ('t',))
    t[0:3] = [0.0, 1.0, 2.0]
    v = ds.createVariable('v', 'f4', ('t', 'x'))
    v[0:4] = np.arange(12, dtype='f4').reshape(4, 3)
    r = ds.createVariable('r', 'f4', ('r',), fill_value=np.float32(-1))
    r[0:2] = [0.5, 1.5]
    q = ds.createVariable('q', 'i2', ('r',))
    q[0:3] = [7, 8, 9]
    x = ds.createVariable('x', 'f8', ('y', 'x'))
    x[:] = np.arange(12).reshape(4, 3) + 0.25
    w = ds.createVariable('w', 'i4', ('bare',))
    w[:] = np.arange(6)
    ds.close()


def line(name, var, words, mode=None):
    head = [name] if mode is None else [name, mode]
    return ' '.join(head + [','.join(var.dimensions), ','.join(str(n) for n in var.shape), ' '.join(words)])


def print_stored(path):
    ds = netCDF4.Dataset(path)
    ds.set_auto_maskandscale(False)
    for name, var in ds.variables.items():
        bits = np.ascontiguousarray(var[:], dtype='<f8').view('<u8').ravel()
        print(line(name, var, ['%x' % b for b in bits]))


def print_modes(path):
    ds = netCDF4.Dataset(path)
    for name, var in ds.variables.items():
        for mode in ('default', 'no-mask', 'raw'):
            if name == 't' and mode == 'default':
                continue
            var.set_auto_mask(mode == 'default')
            var.set_auto_scale(mode != 'raw')
            a = np.ma.masked_array(var[:]).astype('<f8')
            bits = np.ascontiguousarray(a.data).view('<u8').ravel()
            mask = np.ma.getmaskarray(a).ravel()
            print(line(name, var, ['masked' if m else '%x' % b for b, m in zip(bits, mask)], mode))


if __name__ == '__main__':
    write(sys.argv[1])
    (print_modes if sys.argv[2] == 'modes' else print_stored)(sys.argv[1])
