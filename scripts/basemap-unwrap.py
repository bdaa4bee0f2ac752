#!/usr/bin/python3
"""Splits atlas polygons that cross the antimeridian.

The atlas packages stitch a shape that crosses longitude 180 into one ring
whose longitude jumps from +180 to -180 and back. Read as a plane shape such a
ring is a thin band round the whole globe, and every line derived from it
(coastlines, borders) gains long horizontal strokes. This tool walks every
ring, removes the jumps (adding or taking 360 degrees), and cuts the result
back into the -180..180 range. Rings that circle a pole (their jumps do not
cancel) are kept as they are.

    basemap-unwrap.py IN OUT.shp     (one MULTIPOLYGON feature per input feature)
"""
import sys

from osgeo import ogr, osr

ogr.UseExceptions()


def unwrap_ring(ring):
    """The ring's points with continuous longitudes, and the net offset."""
    pts = []
    offset = 0.0
    prev = None
    for i in range(ring.GetPointCount()):
        x, y = ring.GetX(i), ring.GetY(i)
        if prev is not None:
            d = x - prev
            if d > 180.0:
                offset -= 360.0
            elif d < -180.0:
                offset += 360.0
        prev = x
        pts.append((x + offset, y))
    return pts, offset


def fix_polygon(poly):
    rings = []
    jumps = False
    for r in range(poly.GetGeometryCount()):
        ring = poly.GetGeometryRef(r)
        pts, offset = unwrap_ring(ring)
        if offset != 0.0:
            return poly.Clone()  # circles a pole
        rings.append(pts)
        jumps = jumps or any(x != ring.GetX(i) for i, (x, _) in enumerate(pts))
    # A ring whose jumps only touch the antimeridian (from 180 to -180 and
    # back along it) stays in range once unwrapped, but its plane shape is
    # still a sliver round the globe: it is rebuilt from the unwrapped points
    # too.
    if not jumps:
        return poly.Clone()
    shape = ogr.Geometry(ogr.wkbPolygon)
    for pts in rings:
        ring = ogr.Geometry(ogr.wkbLinearRing)
        for x, y in pts:
            ring.AddPoint_2D(x, y)
        ring.CloseRings()
        shape.AddGeometry(ring)
    shape = shape.MakeValid()
    out = ogr.Geometry(ogr.wkbMultiPolygon)
    for k in (-1, 0, 1):
        box = ogr.CreateGeometryFromWkt(
            "POLYGON(({0} -90,{1} -90,{1} 90,{0} 90,{0} -90))".format(-180 + 360 * k, 180 + 360 * k))
        piece = shape.Intersection(box)
        if piece is None or piece.IsEmpty():
            continue
        for g in polygons_of(piece):
            moved = ogr.CreateGeometryFromWkb(g.ExportToWkb())
            if k != 0:
                for r in range(moved.GetGeometryCount()):
                    ring = moved.GetGeometryRef(r)
                    for i in range(ring.GetPointCount()):
                        ring.SetPoint_2D(i, ring.GetX(i) - 360 * k, ring.GetY(i))
            out.AddGeometry(moved)
    return out


def polygons_of(geom):
    t = ogr.GT_Flatten(geom.GetGeometryType())
    if t == ogr.wkbPolygon:
        return [geom]
    if t in (ogr.wkbMultiPolygon, ogr.wkbGeometryCollection):
        result = []
        for i in range(geom.GetGeometryCount()):
            result.extend(polygons_of(geom.GetGeometryRef(i)))
        return result
    return []


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: basemap-unwrap.py IN OUT.shp")
    src = ogr.Open(sys.argv[1])
    if src is None:
        sys.exit("basemap-unwrap: cannot open " + sys.argv[1])
    layer = src.GetLayer(0)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    dst = ogr.GetDriverByName("ESRI Shapefile").CreateDataSource(sys.argv[2])
    out_layer = dst.CreateLayer("shapes", srs, ogr.wkbMultiPolygon)
    defn = out_layer.GetLayerDefn()
    for feature in layer:
        geom = feature.GetGeometryRef()
        if geom is None:
            continue
        merged = ogr.Geometry(ogr.wkbMultiPolygon)
        for poly in polygons_of(geom):
            fixed = fix_polygon(poly)  # kept alive while its parts are read
            for part in polygons_of(fixed):
                merged.AddGeometry(part)
        if merged.GetGeometryCount() == 0:
            continue
        f = ogr.Feature(defn)
        f.SetGeometry(merged)
        out_layer.CreateFeature(f)
    dst = None


if __name__ == "__main__":
    main()
